// Whether a form on screen holds what the user typed or chose there: an automatic sync leaves such a view alone.
import { pageElements } from './articleBody.js';

const NOT_INPUT = new Set(['submit', 'button', 'reset', 'hidden', 'fieldset']);

export function fieldHoldsInput(field) {
  if (field.type === 'checkbox' || field.type === 'radio') return field.checked !== field.defaultChecked;
  if (NOT_INPUT.has(field.type)) return false;
  return typeof field.value === 'string' && field.value !== '';
}

// Any form under `root` (the view's element).
export function formsHoldInput(root) {
  return pageElements(root, 'form').some((form) => [...form.elements].some(fieldHoldsInput));
}
