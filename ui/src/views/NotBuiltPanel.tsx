/** What a view shows until its module is built. */
export function NotBuiltPanel({ title }: { title: string }) {
  return (
    <section className="not-built-panel" aria-label={title}>
      <h2>{title}</h2>
      <p>This view is not built yet.</p>
    </section>
  );
}
