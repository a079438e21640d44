import { useState } from 'react';
import { ID_PREFIXES, makeId } from '../ids';
import { DEFAULT_AGENTS, type CustomAgent } from './defaults';

const DEFAULT_LIMIT = '60';

/** The custom agents and the agent form, handed to the agent builder. */
export function useAgents() {
  const [customAgents, setCustomAgents] = useState<CustomAgent[]>(DEFAULT_AGENTS);
  const [newAgentName, setNewAgentName] = useState('');
  const [newAgentPrompt, setNewAgentPrompt] = useState('');
  const [newAgentSchedule, setNewAgentSchedule] = useState('Automatically');
  const [newAgentLimitMode, setNewAgentLimitMode] = useState('time');
  const [newAgentLimitValue, setNewAgentLimitValue] = useState(DEFAULT_LIMIT);

  const handleSaveAgent = () => {
    if (!newAgentName.trim() || !newAgentPrompt.trim()) return;
    const limit = Number(newAgentLimitValue) || Number(DEFAULT_LIMIT);
    setCustomAgents((list) => [
      ...list,
      {
        id: makeId(ID_PREFIXES.agent),
        name: newAgentName,
        systemPrompt: newAgentPrompt,
        active: true,
        status: 'idle',
        limitMode: newAgentLimitMode,
        limitValue: limit,
        timeRemaining: limit,
      },
    ]);
    setNewAgentName('');
    setNewAgentPrompt('');
    setNewAgentLimitValue(DEFAULT_LIMIT);
  };

  const toggleAgentStatus = (id: string) =>
    setCustomAgents((list) =>
      list.map((a) => {
        if (a.id !== id || (a.limitMode === 'time' && a.timeRemaining <= 0)) return a;
        return { ...a, status: a.status === 'idle' ? 'running' : 'idle' };
      }),
    );

  const topUpAgentTime = (id: string) =>
    setCustomAgents((list) => list.map((a) => (a.id === id ? { ...a, timeRemaining: a.limitValue, status: 'idle' } : a)));

  return {
    customAgents,
    setCustomAgents,
    newAgentName,
    setNewAgentName,
    newAgentPrompt,
    setNewAgentPrompt,
    newAgentSchedule,
    setNewAgentSchedule,
    newAgentLimitMode,
    setNewAgentLimitMode,
    newAgentLimitValue,
    setNewAgentLimitValue,
    handleSaveAgent,
    toggleAgentStatus,
    topUpAgentTime,
  };
}
