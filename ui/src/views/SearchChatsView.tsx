import { NotBuiltPanel } from './NotBuiltPanel';

export function SearchChatsView(_props: Record<string, unknown>) {
  return <NotBuiltPanel title="Search Chats" />;
}
