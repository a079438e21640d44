"""Findings and per-run counts, shared by the worker threads of a run."""
import collections
import threading
from dataclasses import dataclass


@dataclass
class Finding:
    run: str         # kill, disk or bad
    kind: str        # lost, duplicated, unparseable file, forged line, ...
    subject: str     # what it is about: a kind of write, a file, a command
    detail: str
    reproducer: str


class Tally:
    """What one run did and found."""

    def __init__(self, run):
        self.run = run
        self.counts = collections.Counter()
        self.findings = []
        self.notes = []
        self._lock = threading.Lock()

    def add(self, key, amount=1):
        with self._lock:
            self.counts[key] += amount

    def maximum(self, key, value):
        with self._lock:
            self.counts[key] = max(self.counts[key], value)

    def find(self, kind, subject, detail, reproducer):
        with self._lock:
            self.findings.append(Finding(self.run, kind, subject, detail, reproducer))

    def note(self, text):
        with self._lock:
            self.notes.append(text)

    def failures_by_kind(self):
        return collections.Counter(f.kind for f in self.findings)
