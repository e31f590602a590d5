// Checks shared by the browser flows: what the page asked of the scripted shell.

/** The arguments of every `invoke` of the command `name`, in order. */
export const invoked = (page, name) =>
  page.evaluate(
    (command) =>
      window.__TESMERA__.calls
        .filter((c) => c.op === 'invoke' && c.args[0] === command)
        .map((c) => c.args[1]),
    name,
  );

/** Per save of the meeting list, the meetings it sent: the whole list, or the changed ones. */
export const savedMeetings = (page) =>
  page.evaluate(() =>
    window.__TESMERA__.calls
      .filter((c) => c.op === 'invoke' && /^save_meeting(s|_changes)$/.test(c.args[0]))
      .map((c) => c.args[1].meetings ?? c.args[1].changed),
  );

/** The meeting list as stored after every save so far, starting from `stored`. */
export const storedMeetings = (page, stored) =>
  page.evaluate((start) => {
    let list = start;
    for (const c of window.__TESMERA__.calls) {
      if (c.op !== 'invoke') continue;
      if (c.args[0] === 'save_meetings') list = c.args[1].meetings;
      if (c.args[0] !== 'save_meeting_changes') continue;
      const { changed, removed, order } = c.args[1];
      const byId = new Map(list.map((m) => [m.id, m]));
      for (const m of changed) byId.set(m.id, m);
      for (const id of removed) byId.delete(id);
      const fresh = changed.filter((m) => !list.some((x) => x.id === m.id)).map((m) => m.id);
      const ids = order ?? [...fresh, ...list.map((m) => m.id).filter((id) => byId.has(id))];
      list = ids.map((id) => byId.get(id));
    }
    return list;
  }, stored);

/** Waits until the page has invoked `name` at least `count` times. */
export const waitForCalls = (page, name, count = 1) =>
  page.waitForFunction(
    ([command, n]) =>
      window.__TESMERA__.calls.filter((c) => c.op === 'invoke' && c.args[0] === command).length >=
      n,
    [name, count],
  );

/** Fails the flow when `got` and `want` differ as JSON. */
export async function expectEqual(what, got, want) {
  if (JSON.stringify(got) !== JSON.stringify(want))
    throw new Error(`${what}: ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
}

/** As the shell does with a sign-in deep link: keeps `link` until the page takes it once with
 * take_pending_auth_link, and announces it with "auth-link-received". */
export const handOverSignInLink = (page, link) =>
  page.evaluate((kept) => {
    const shell = window.__TESMERA__;
    const invoke = shell.invoke.bind(shell);
    const announced = kept;
    shell.invoke = (name, args) => {
      if (name !== 'take_pending_auth_link') return invoke(name, args);
      shell.calls.push({ op: 'invoke', args: [name, args ?? {}] });
      const answer = kept;
      kept = null;
      return Promise.resolve(answer);
    };
    shell.push('auth-link-received', announced);
  }, link);
