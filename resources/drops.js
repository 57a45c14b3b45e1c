// A drop of files or links never navigates the window. Left to itself, the
// engine answers a drop that the page does not cancel by loading the first
// dropped URL in place of the page (a file: URL too). So a drag that carries
// files or links is accepted and its drop cancelled before the page sees
// any of them: the page's own dragenter, dragover and drop handlers still
// run, and now always get the drop. Fields the user can type in keep the
// engine's own handling, which inserts there and never navigates. What was
// dropped reaches the page as the event "drag://drop".
(function () {
  "use strict";
  const preventDefault = Event.prototype.preventDefault;
  function carriesLinks(event) {
    const types = event.dataTransfer ? Array.from(event.dataTransfer.types) : [];
    return types.includes("Files") || types.includes("text/uri-list");
  }
  function takesDropsItself(target) {
    return target instanceof Element && (target.matches(":read-write") || target.matches("input[type=file]:enabled"));
  }
  // The engine takes the answer of dragenter, not dragover, for the first
  // moment over a new element: a drop just after the pointer crossed into
  // one would be left to it.
  for (const type of ["dragenter", "dragover", "drop"]) {
    window.addEventListener(type, (event) => {
      if (carriesLinks(event) && !takesDropsItself(event.target)) preventDefault.call(event);
    }, true);
  }
})();
