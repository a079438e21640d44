import { DEFAULT_APPS_ORDER, moveGroup, shownAppGroups } from './appGroups';

interface Props {
  order: string[];
  onChange: (order: string[]) => void;
  onClose: () => void;
}

export function AppsOrderDialog({ order, onChange, onClose }: Props) {
  const groups = shownAppGroups(order);
  const ids = groups.map((g) => g.id);
  return (
    <div className="app-customizer-backdrop" onClick={onClose}>
      <div className="app-customizer-modal" role="dialog" aria-label="Arrange Apps Order" onClick={(e) => e.stopPropagation()}>
        <h2>Arrange Apps Order</h2>
        <p className="modal-lead">Reorder the app sections to match your personal workflow. Changes are automatically saved.</p>
        {groups.map((group, i) => (
          <div key={group.id} className="order-card">
            <span style={{ fontSize: 22 }}>{group.icon}</span>
            <div className="order-text">
              <div className="order-label">{group.label}</div>
              <div className="order-desc">{group.description}</div>
            </div>
            <div className="order-buttons">
              <button type="button" title="Move Up" aria-label={`Move ${group.label} Up`} disabled={i === 0} onClick={() => onChange(moveGroup(ids, i, -1))}>▲</button>
              <button type="button" title="Move Down" aria-label={`Move ${group.label} Down`} disabled={i === ids.length - 1} onClick={() => onChange(moveGroup(ids, i, 1))}>▼</button>
            </div>
          </div>
        ))}
        <div className="modal-actions">
          <button type="button" title="Restore factory default order" onClick={() => onChange([...DEFAULT_APPS_ORDER])}>↺ Reset to Default</button>
          <button type="button" className="primary-btn" onClick={onClose}>✓ Done</button>
        </div>
      </div>
    </div>
  );
}
