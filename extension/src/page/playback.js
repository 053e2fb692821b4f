// Play and pause commands for one frame.  Pause stops what sounds now and remembers it; play
// resumes exactly that, or, when pause stopped nothing here, the element the page itself paused
// last (the application asking a paused tab to play).  What the page paused or suspended on its
// own is never resumed behind its back.

export class Playback {
  constructor() {
    this.pausedByCommand = new Set();
    this.pausedByPage = null;
  }

  // `elements`: those sounding now; `contexts`: a ContextRoutes.
  pause(elements, contexts) {
    for (const element of elements) {
      this.pausedByCommand.add(element);
      element.pause();
    }
    contexts.pause();
  }

  resume(contexts) {
    let targets = [...this.pausedByCommand].filter((element) => element.paused);
    this.pausedByCommand.clear();
    const resumedContexts = contexts.resume();
    if (targets.length === 0 && !resumedContexts && this.pausedByPage?.paused) targets = [this.pausedByPage];
    for (const element of targets) element.play().catch(() => {});
  }

  // The element's own events.
  played(element) {
    this.pausedByCommand.delete(element);
  }

  paused(element) {
    // The end of the media pauses it too; that is no pause to undo.
    if (!this.pausedByCommand.has(element) && !element.ended) this.pausedByPage = element;
  }

  holds(element) {
    return this.pausedByCommand.has(element);
  }

  forget(element) {
    this.pausedByCommand.delete(element);
    if (this.pausedByPage === element) this.pausedByPage = null;
  }
}
