// Reaching the page's elements, and putting host text into them as text only.

/// The element with this id.
export const $ = (id) => document.getElementById(id);

/// Shows a path as one isolated left-to-right run, so that the ellipsis cut at the
/// start of a long path never reorders its end.
export function setPathText(element, path) {
  const run = document.createElement("bdi");
  run.textContent = path;
  element.replaceChildren(run);
}
