// A small recursive-descent evaluator for the arithmetic the reflex answers at once. It accepts only
// numbers, + - * / ** and parentheses; anything else does not evaluate (there is no eval anywhere).
//
//   sum     := product (("+" | "-") product)*
//   product := power (("*" | "/") power)*
//   power   := unary | primary "**" power        (right-associative; no sign on the left operand)
//   unary   := ("+" | "-") unary | primary
//   primary := number | "(" sum ")"

const NUMBER = /^(?:(?:0|[1-9]\d*)(?:\.\d*)?|\.\d+)/;
const FORBIDDEN = /\+\+|--|\/\/|\/\*/;

class Parser {
  private at = 0;

  constructor(private readonly text: string) {}

  parse(): number | null {
    const value = this.sum();
    return value !== null && this.at === this.text.length ? value : null;
  }

  private peek(token: string): boolean {
    return this.text.startsWith(token, this.at);
  }

  private sum(): number | null {
    let value = this.product();
    while (value !== null && (this.peek('+') || this.peek('-'))) {
      const op = this.text[this.at++];
      const right = this.product();
      if (right === null) return null;
      value = op === '+' ? value + right : value - right;
    }
    return value;
  }

  private product(): number | null {
    let value = this.power();
    // "*" followed by "*" is the power operator, handled below the product.
    while (value !== null && ((this.peek('*') && !this.peek('**')) || this.peek('/'))) {
      const op = this.text[this.at++];
      const right = this.power();
      if (right === null) return null;
      value = op === '*' ? value * right : value / right;
    }
    return value;
  }

  private power(): number | null {
    if (this.peek('+') || this.peek('-')) return this.unary();
    const base = this.primary();
    if (base === null) return null;
    if (!this.peek('**')) return base;
    this.at += 2;
    const exponent = this.power();
    return exponent === null ? null : base ** exponent;
  }

  private unary(): number | null {
    if (this.peek('+') || this.peek('-')) {
      const negative = this.text[this.at++] === '-';
      const value = this.unary();
      if (value === null) return null;
      return negative ? -value : value;
    }
    const value = this.primary();
    // A signed operand may not carry a power: '-2**2' is ambiguous and refused.
    if (value !== null && this.peek('**')) return null;
    return value;
  }

  private primary(): number | null {
    if (this.peek('(')) {
      this.at++;
      const value = this.sum();
      if (value === null || !this.peek(')')) return null;
      this.at++;
      return value;
    }
    const match = NUMBER.exec(this.text.slice(this.at));
    if (!match) return null;
    // A run of digits that the pattern cut after a leading zero ("08") is not a number.
    const next = this.text[this.at + match[0].length];
    if (next !== undefined && /[\d.]/.test(next)) return null;
    this.at += match[0].length;
    return Number(match[0]);
  }
}

/** The value of an expression of digits, ".", "+", "-", "*", "/", "(" and ")"; null when it does not evaluate. */
export function evaluateArithmetic(expression: string): number | null {
  if (!expression || FORBIDDEN.test(expression)) return null;
  return new Parser(expression).parse();
}

/** The value as the shortest decimal text that reads back as the same number. */
export function formatNumber(value: number): string {
  return String(value);
}
