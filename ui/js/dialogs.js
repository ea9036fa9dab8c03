// Dialogs, lists and menus and where focus goes when they close; the keys that
// work the same everywhere (Escape, switches, Enter and Space on non-buttons).
import { $ } from "./dom.js";

/// Whether the user can see and reach `element`: in the page, drawn, inside nothing
/// hidden and not disabled.
function reachable(element) {
  return Boolean(element && element.isConnected && typeof element.focus === "function" &&
    element.getClientRects().length > 0 && !element.closest(".hidden") && !element.disabled);
}

/// Focus after a dialog, list or menu closed: back to the element that opened it, or
/// to the menu button when that element is hidden (a menu entry) or gone, so that the
/// next Tab never starts from the page's body.
export function returnFocus(opener) {
  (reachable(opener) ? opener : $("menu-btn")).focus({ preventScroll: true });
}

// The element that opened each open dialog, so that closing it hands focus back.
const modalOpener = new Map();

/// Opens a dialog and moves focus into it; `opener` is where focus goes back to
/// (by default the focused element).
export function openModal(id, opener = document.activeElement) {
  const modal = $(id);
  const wasHidden = modal.classList.contains("hidden");
  modal.classList.remove("hidden");
  if (!wasHidden) return;
  modalOpener.set(id, opener);
  const first = modal.querySelector("button, [tabindex='0'], input");
  if (first) first.focus({ preventScroll: true });
}

export function closeModal(id) {
  const modal = $(id);
  if (modal.classList.contains("hidden")) return;
  modal.classList.add("hidden");
  const opener = modalOpener.get(id);
  modalOpener.delete(id);
  // Focus elsewhere (another dialog opened on top meanwhile) stays where it is.
  const focused = document.activeElement;
  if (!focused || focused === document.body || modal.contains(focused)) returnFocus(opener);
}

/// The dialog on top, or null.
function openModalId() {
  const open = [...document.querySelectorAll(".modal:not(.hidden)")];
  return open.length ? open[open.length - 1].id : null;
}

export function setupSmartDropdown(displayId, listId) {
  const display = $(displayId);
  const list = $(listId);
  const items = () => [...list.querySelectorAll(".dropdown-item")];
  const setOpen = (open) => {
    if (open) {
      const spaceBelow = window.innerHeight - display.getBoundingClientRect().bottom;
      list.classList.toggle("drop-up", spaceBelow < 160);
    }
    list.classList.toggle("hidden", !open);
    display.setAttribute("aria-expanded", String(open));
    // An entry that had focus is hidden now: focus goes back to the selector.
    if (!open && list.contains(document.activeElement)) returnFocus(display);
  };
  display.addEventListener("click", (event) => {
    // Keeps this click from closing the list it is about to open (and any other open list).
    event.stopPropagation();
    setOpen(list.classList.contains("hidden"));
  });
  // A chosen entry closes the list (after the entry's own handler has run).
  list.addEventListener("click", (event) => {
    if (event.target.closest(".dropdown-item")) setOpen(false);
  });
  document.addEventListener("click", () => setOpen(false));

  // The keyboard: Enter, Space or the arrows open the list on the entry last
  // chosen; the arrows move, Enter or Space choose, Escape and Tab close.
  display.addEventListener("keydown", (event) => {
    if (!["Enter", " ", "ArrowDown", "ArrowUp"].includes(event.key)) return;
    event.preventDefault();
    const entries = items();
    if (entries.length === 0) return;
    setOpen(true);
    const chosen = entries.find((e) => e.getAttribute("aria-selected") === "true");
    (chosen || (event.key === "ArrowUp" ? entries[entries.length - 1] : entries[0])).focus();
  });
  list.addEventListener("keydown", (event) => {
    const entries = items();
    const at = entries.indexOf(document.activeElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      const next = at < 0 ? 0 : (at + step + entries.length) % entries.length;
      entries[next].focus();
    } else if (event.key === "Home" || event.key === "End") {
      event.preventDefault();
      entries[event.key === "Home" ? 0 : entries.length - 1].focus();
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      if (at >= 0) entries[at].click();
      display.focus();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      display.focus();
    } else if (event.key === "Tab") {
      setOpen(false);
    }
  });
}

/// Enter and Space act on an element that is not a native button.
export function activateOnKeys(element, action) {
  element.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    action(event);
  });
}

/// Switches: Space toggles (the native checkbox), Enter too; the arrows move
/// between the switches of one group. Listened for on the document, so that
/// switches drawn later (the settings' versions) behave alike.
export function setupSwitchKeys() {
  document.addEventListener("keydown", (event) => {
    const input = event.target;
    if (!(input instanceof HTMLInputElement) || input.type !== "checkbox" || !input.closest(".switch-row")) return;
    if (event.key === "Enter") {
      event.preventDefault();
      if (!input.disabled) input.click();
      return;
    }
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    if (!step) return;
    const group = input.closest(".switch-group");
    if (!group) return;
    event.preventDefault();
    const inputs = [...group.querySelectorAll("input[type=checkbox]")].filter((i) => !i.disabled);
    const at = inputs.indexOf(input);
    if (inputs.length) inputs[(at + step + inputs.length) % inputs.length].focus();
  });
}

/// Escape closes the dialog on top; without one, any open list or menu.
export function setupEscape() {
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    const modal = openModalId();
    if (modal) {
      event.preventDefault();
      closeModal(modal);
      return;
    }
    const open = [...document.querySelectorAll(".dropdown:not(.hidden), #title-menu:not(.hidden)")];
    for (const element of open) element.classList.add("hidden");
    // Focus on an entry of a closed list or menu goes back to what opened it.
    const focused = document.activeElement;
    for (const element of open) {
      if (!element.contains(focused)) continue;
      const opener = document.querySelector(`[aria-controls="${element.id}"]`);
      returnFocus(opener);
    }
    for (const display of document.querySelectorAll(".select-display")) display.setAttribute("aria-expanded", "false");
    $("menu-btn").setAttribute("aria-expanded", "false");
  });
}
