// The password of a protected name, held in this page's memory for its
// session only, so that a link lost and found again answers the server's
// request by itself; it is never written anywhere. A new password counts
// once the server has taken it.
export class NamePassword {
  private password = '';
  private newPassword: string | null = null;
  private asking = false;
  private known = false;

  // The server asked for the password and waits for the user to write it.
  get awaited(): boolean {
    return this.asking;
  }

  // Whether the name is protected, as far as this registration has told.
  get isProtected(): boolean {
    return this.known;
  }

  // A session under a name, with the password written for it (maybe none).
  start(password: string): void {
    this.password = password;
  }

  // A registration begins: the server has not said yet whether the name is protected.
  registering(): void {
    this.asking = false;
    this.known = false;
    this.newPassword = null;
  }

  // The server asks for the password: the one to answer with, or null when
  // the user is to write it.
  asked(): string | null {
    this.known = true;
    this.asking = !this.password;
    return this.password || null;
  }

  // The user wrote the password the server waits for.
  written(password: string): void {
    this.password = password;
    this.asking = false;
  }

  // A Proteggi went with this new password (empty: the protection goes).
  changeRequested(newPassword: string): void {
    this.newPassword = newPassword;
  }

  // The server's answer to it.
  changeAnswered(done: boolean): void {
    if (done && this.newPassword !== null) {
      this.password = this.newPassword;
      this.known = this.newPassword !== '';
    }
    this.newPassword = null;
  }

  forget(): void {
    this.password = '';
    this.newPassword = null;
    this.asking = false;
  }
}
