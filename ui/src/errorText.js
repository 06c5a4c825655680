// Commands reject with their error text; code of the page may throw Error objects. Both read as text.
export function errorText(error) {
  return typeof error === 'string' ? error : String(error?.message ?? error);
}
