// Shape checks for values read back from storage, imports and backups. Stored JSON can come from an
// older build, another window, a restored backup or a hand edit: a value of the wrong shape falls back
// to its default, one bad element of a list is dropped, and nothing downstream ever sees a wrong type.

/** Answers the value in its checked form, or undefined when it does not fit. */
export type Shape<T> = (value: unknown) => T | undefined;

export const str: Shape<string> = (v) => (typeof v === 'string' ? v : undefined);
export const num: Shape<number> = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
export const bool: Shape<boolean> = (v) => (typeof v === 'boolean' ? v : undefined);

/** A number, also from its decimal text ("12" -> 12); for counts that older builds stored as text. */
export const numLike: Shape<number> = (v) => {
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
};

/** One of the given texts. */
export function oneOf<T extends string>(...allowed: readonly T[]): Shape<T> {
  return (v) => (typeof v === 'string' && (allowed as readonly string[]).includes(v) ? (v as T) : undefined);
}

/** The shape, or `fallback` when the value is missing or does not fit (for optional fields). */
export function withDefault<T>(shape: Shape<T>, fallback: T): Shape<T> {
  return (v) => {
    const checked = shape(v);
    return checked === undefined ? fallback : checked;
  };
}

type Fields<T> = { [K in keyof T]-?: Shape<T[K]> };

const optionalShapes = new WeakSet<object>();

/** Marks a field that may be missing (undefined or null) from a record; present, it must fit. */
export function maybe<T>(shape: Shape<T>): Shape<T | undefined> {
  const wrapped: Shape<T> = (v) => shape(v);
  optionalShapes.add(wrapped);
  return wrapped;
}

/**
 * A plain object with the given fields. A field that does not fit fails the record, unless it is
 * `maybe` and missing, or `withDefault` (then it is repaired). Fields not listed are dropped.
 */
export function record<T extends object>(fields: Fields<T>): Shape<T> {
  // Listed once: long stored lists check thousands of records against the same fields.
  const entries = Object.entries(fields) as [string, Shape<unknown>][];
  return (v) => {
    if (!v || typeof v !== 'object' || Array.isArray(v)) return undefined;
    const source = v as Record<string, unknown>;
    const out: Record<string, unknown> = {};
    for (const [name, shape] of entries) {
      const value = source[name];
      const fits = shape(value);
      if (fits !== undefined) {
        out[name] = fits;
      } else if (!(optionalShapes.has(shape) && (value === undefined || value === null))) {
        return undefined;
      }
    }
    return out as T;
  };
}

/** An array whose elements fit `item`; elements that do not fit are dropped. Not an array: undefined. */
export function listOf<T>(item: Shape<T>): Shape<T[]> {
  return (v) => {
    if (!Array.isArray(v)) return undefined;
    const out: T[] = [];
    for (const element of v) {
      const checked = item(element);
      if (checked !== undefined) out.push(checked);
    }
    return out;
  };
}

/** An object used as a map from text keys to values of one shape; entries that do not fit are dropped. */
export function mapOf<T>(item: Shape<T>): Shape<Record<string, T>> {
  return (v) => {
    if (!v || typeof v !== 'object' || Array.isArray(v)) return undefined;
    const out: Record<string, T> = {};
    for (const [key, element] of Object.entries(v as Record<string, unknown>)) {
      const checked = item(element);
      if (checked !== undefined) out[key] = checked;
    }
    return out;
  };
}

/** The checked value, or the fallback when it does not fit. */
export function checked<T>(value: unknown, shape: Shape<T>, fallback: T): T {
  const result = shape(value);
  return result === undefined ? fallback : result;
}
