// The names this browser has found protected, so that the join form offers
// their password field first. Names only: the page never keeps a password.
const Key = 'tramella.nomiProtetti';

function protectedNames(): string[] {
  try {
    const names: unknown = JSON.parse(localStorage.getItem(Key) ?? '[]');
    return Array.isArray(names) ? names.filter((name): name is string => typeof name === 'string') : [];
  } catch {
    return [];
  }
}

export function isProtectedName(name: string): boolean {
  return protectedNames().includes(name);
}

export function rememberProtection(name: string, isProtected: boolean): void {
  const others = protectedNames().filter((known) => known !== name);
  localStorage.setItem(Key, JSON.stringify(isProtected ? [...others, name] : others));
}
