import { SettingsPage, type SettingsPageProps } from './settings/SettingsPage';

/** The settings view as the view host shows it: the root hands over the page's inputs. */
export function SettingsView(props: Record<string, unknown>) {
  return <SettingsPage {...(props as unknown as SettingsPageProps)} />;
}
