// An HTTP server of another origin (127.0.0.2), which counts every request
// that reaches it: a page that stays inert sends it none.
import { createServer, type Server } from 'node:http';

import { withTimeout } from './wait';

export class SpyServer {
  readonly requests: string[] = [];

  private constructor(
    private readonly server: Server,
    readonly origin: string,
  ) {
    server.on('request', (request, response) => {
      this.requests.push(request.url ?? '');
      response.end();
    });
  }

  static async start(): Promise<SpyServer> {
    const server = createServer();
    await withTimeout(new Promise<void>((resolve) => server.listen(0, '127.0.0.2', resolve)), 5000, 'spy server listening');
    const address = server.address();
    if (typeof address !== 'object' || !address) throw new Error('spy server has no address');
    return new SpyServer(server, `http://127.0.0.2:${address.port}`);
  }

  stop(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
