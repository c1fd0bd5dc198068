// A self-signed certificate for 127.0.0.1, made by openssl in a folder of
// the test's own.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export class TestCertificate {
  readonly certificate: string;
  readonly key: string;

  constructor(private readonly folder = mkdtempSync(join(tmpdir(), 'tramella-tls-'))) {
    this.certificate = join(folder, 'server.crt');
    this.key = join(folder, 'server.key');
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
      '-keyout', this.key, '-out', this.certificate,
    ], { stdio: 'ignore' });
  }

  remove(): void {
    rmSync(this.folder, { recursive: true, force: true });
  }
}
