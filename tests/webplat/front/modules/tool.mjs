// A module the page imports dynamically and a module worker imports statically.
export const name = 'tool.mjs';
export function twice(n) { return 2 * n; }
