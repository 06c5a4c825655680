// Whether a form on screen holds what the user typed or chose there: an automatic sync leaves such a view alone.
import { pageElements } from './articleBody.js';

const NOT_INPUT = new Set(['submit', 'button', 'reset', 'hidden', 'fieldset']);

// A field holds input when the user changed it from what the markup gave it.
export function fieldHoldsInput(field) {
  if (field.type === 'checkbox' || field.type === 'radio') return field.checked !== field.defaultChecked;
  if (NOT_INPUT.has(field.type)) return false;
  return typeof field.value === 'string' && field.value !== (field.defaultValue ?? '');
}

// A form in a closed dialog is not on screen: what was left in it counts for nothing.
function onScreen(form) {
  const dialog = form.closest('dialog');
  return dialog === null || dialog.open === true;
}

// Any form of the page's own on screen under `root` (the view's element); a form in an article body is not.
// `closedDialogs`: the forms of closed dialogs count too.
export function formsHoldInput(root, { closedDialogs = false } = {}) {
  return pageElements(root, 'form').some((form) => (closedDialogs || onScreen(form)) && [...form.elements].some(fieldHoldsInput));
}
