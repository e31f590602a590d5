// The project's fake backend and identity service for the push probe, as a process of its own:
// an account that must sign in, with synchronisation on. Prints one line of JSON (origin and
// identity key) when it listens and runs until it is stopped. Besides the fake's own routes it
// answers, for the measuring script in the window:
//   GET /bench/mail      {link}: the last sign-in link mailed (null before the first)
//   GET /bench/meetings  {count, transcripts}: the meeting records the server holds, over every
//                        account, and how many of them came with their transcript
// The recorded requests are dropped as they come: a first push carries every transcript.
import { startFakeBackend } from "../../ui/tests/fakes/backend.mjs";

const fake = await startFakeBackend({ projectId: "tesmera-bench" });
fake.authConfig = {
  auth_required: true,
  sync_enabled: true,
  share_links: true,
};
fake.route("GET /bench/mail", {
  status: 200,
  get body() {
    return { link: fake.mailbox.at(-1)?.link ?? null };
  },
});
fake.route("GET /bench/meetings", {
  status: 200,
  get body() {
    let count = 0;
    let transcripts = 0;
    for (const state of fake.users.values()) {
      count += state.meetings.size;
      for (const m of state.meetings.values())
        if (m.record.transcriptChars > 0) transcripts += 1;
    }
    return { count, transcripts };
  },
});
setInterval(() => {
  fake.requests.length = 0;
}, 1000);
// A pushed record's transcript stays out of this process: only its length is kept.
const seed = fake.seedMeetings.bind(fake);
fake.seedMeetings = (uid, records) =>
  seed(
    uid,
    records.map(({ transcript, ...rest }) => ({
      ...rest,
      transcriptChars: transcript?.length ?? 0,
    })),
  );
process.stdout.write(
  `${JSON.stringify({ origin: fake.origin, apiKey: fake.apiKey, authDomain: fake.authDomain })}\n`,
);
for (const signal of ["SIGTERM", "SIGINT"])
  process.on(signal, () => fake.close().then(() => process.exit(0)));
