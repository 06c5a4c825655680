// The page's entry: the fonts, the stylesheet and the start of the page.
import './fonts.css';
import './styles.css';
import { startShell } from './shell.js';

// Tests and benchmarks reach the native side through the same module instance as the page
// (import() of this module's own address from a script the driver runs).
export { invoke, onEvent } from './bridge.js';
// Benchmarks time what a body costs the page; tests hold the parser's bound against the engine's parser.
export { parseBody } from './articleBody.js';
export { parserElementBound } from './parserBound.js';

startShell();
