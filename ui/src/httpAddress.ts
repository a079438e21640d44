/** Whether a text is an http(s) address without a user name or password inside it (those would be
 * kept, and shown, in the clear wherever the address goes). */
export function isPlainHttpAddress(address: string): boolean {
  try {
    const url = new URL(address.trim());
    return (url.protocol === 'http:' || url.protocol === 'https:') && !url.username && !url.password;
  } catch {
    return false;
  }
}
