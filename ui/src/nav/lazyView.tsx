import { useEffect, useState, type ComponentType } from 'react';

/**
 * A view module loaded on first use and rendered from a plain state update once it is in. React's
 * Suspense holds back content that replaces a just-shown fallback for a while, which would delay the
 * view's first render well past the moment its chunk arrived. A failed load is rethrown in render, so
 * the work area's error boundary shows it.
 */
export type LazyView<P extends object> = ComponentType<P> & {
  /** Starts loading the module ahead of its first use, so it renders at once when asked for. */
  preload: () => Promise<unknown>;
};

export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const once = () =>
    (loading ??= load().then(
      (component) => (loaded = component),
      (error) => {
        loading = null;
        throw error;
      },
    ));
  function LazyView(props: P) {
    const [View, setView] = useState<ComponentType<P> | null>(() => loaded);
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    useEffect(() => {
      if (View) return;
      let live = true;
      once().then(
        (component) => live && setView(() => component),
        (error) => live && setFailure({ error }),
      );
      return () => {
        live = false;
      };
    }, [View]);
    if (failure) throw failure.error;
    if (!View) return <div className="loading-fallback">⚡ Loading module...</div>;
    return <View {...props} />;
  }
  return Object.assign(LazyView, { preload: once });
}
