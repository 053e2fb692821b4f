// Reads the host's answer to a report: the mixes and play/pause commands of this profile's tabs,
// keyed by the browser's tab number in decimal.  The answer comes from another program, so
// anything out of form is passed over rather than trusted.

// An answer's mixes hold for as long as the host keeps a published state fresh.  Without a
// newer active answer by then the pages get their own sound back.
export const MIX_LIFETIME_MS = 6000;
// What a tab without a mix gets: its own, untouched sound.
export const NO_MIX = null;

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function tabNumber(key) {
  if (!/^(0|[1-9][0-9]*)$/.test(key)) return null;
  const number = Number(key);
  return Number.isSafeInteger(number) ? number : null;
}

// The mixes by tab number, or null for an inactive (or unreadable) answer.
export function answerMixes(answer) {
  if (!isObject(answer) || answer.active !== true) return null;
  const mixes = new Map();
  if (!isObject(answer.mixes)) return mixes;
  for (const [key, mix] of Object.entries(answer.mixes)) {
    const tabID = tabNumber(key);
    if (tabID !== null && isObject(mix)) mixes.set(tabID, mix);
  }
  return mixes;
}

// The commands of an active answer as [{tabID, id, play}]; an inactive answer carries none.
export function answerCommands(answer) {
  if (!isObject(answer) || answer.active !== true || !isObject(answer.commands)) return [];
  const commands = [];
  for (const [key, command] of Object.entries(answer.commands)) {
    const tabID = tabNumber(key);
    if (tabID === null || !isObject(command)) continue;
    if (typeof command.id !== "string" || command.id === "" || typeof command.play !== "boolean") continue;
    commands.push({ tabID, id: command.id, play: command.play });
  }
  return commands;
}
