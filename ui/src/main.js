// The page's entry: the fonts, the stylesheet and the start of the page.
import './fonts.css';
import './styles.css';
import { appVersion, onEvent } from './bridge.js';

// Tests and benchmarks reach the native side through the same module instance as the page
// (import() of this module's own address from a script the driver runs).
export { invoke, onEvent } from './bridge.js';

const PRODUCT_NAME = 'זרוולון';

function renderPlaceholder() {
  const view = document.getElementById('view');
  view.innerHTML = `<h1>${PRODUCT_NAME}</h1><p class="muted">הארכיון נטען…</p>`;
  performance.mark('first-view');
}

renderPlaceholder();
onEvent('archive-changed', renderPlaceholder).catch(() => {});
appVersion()
  .then((version) => {
    document.querySelector('.app-version').textContent = version;
  })
  .catch(() => {});
