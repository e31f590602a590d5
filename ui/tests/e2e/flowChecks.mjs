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
