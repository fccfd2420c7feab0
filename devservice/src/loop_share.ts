// The event loop's time, shared between long answers (a list of tens of megabytes sent in
// pieces) and everything else. A long answer asks for its turn before each piece: while the
// current slice of the loop has time left it goes on at once, else it waits for the next turn of
// the loop, after the loop has read the sockets. Without this, a piece the kernel takes at once
// is followed by the next in the same turn (the read is synchronous on SQLite, and the socket's
// "drain" comes on the next tick), so a few fast readers kept the loop from ever accepting or
// reading another request.
import { performance } from "node:perf_hooks";

/** Time a slice of the loop gives long answers before every other request has its turn. */
export const SLICE_MS = 4;

export class LoopShare {
  private sliceBegan = performance.now();
  private nextSliceQueued = false;

  /** Resolves at once while the slice has time left, else in the loop's next turn. */
  async turn(): Promise<void> {
    while (performance.now() - this.sliceBegan >= SLICE_MS) {
      // The new slice begins with the next turn's first callback, queued before the waiters'.
      if (!this.nextSliceQueued) {
        this.nextSliceQueued = true;
        setImmediate(() => {
          this.nextSliceQueued = false;
          this.sliceBegan = performance.now();
        });
      }
      await new Promise<void>((resolve) => setImmediate(resolve));
    }
  }
}

/** The one share of this process's loop. */
export const loopShare = new LoopShare();
