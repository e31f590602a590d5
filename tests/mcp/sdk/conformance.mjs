// Drives tesmera-mcp with the official MCP TypeScript client over standard input and output:
// connect, list the tools, call each tool on the fixture data folder, close.
//
//   node tests/mcp/sdk/conformance.mjs path/to/tesmera-mcp
//
// Prints one line per check and, last, "N passed, N failed"; exits 1 when a check failed.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const binary = process.argv[2];
if (!binary) {
  console.error('usage: node conformance.mjs path/to/tesmera-mcp');
  process.exit(2);
}

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, '..', 'fixture');

// A copy of the fixture whose stored transcript paths point into the copy.
function makeDataDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tesmera-mcp-sdk-'));
  fs.cpSync(fixture, dir, { recursive: true });
  const meetings = fs.readFileSync(path.join(dir, 'meetings.json'), 'utf8');
  fs.writeFileSync(path.join(dir, 'meetings.json'), meetings.replaceAll('@DATA@', dir));
  return dir;
}

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (err) {
    failed++;
    console.log(`not ok - ${name}\n  ${String(err?.message ?? err).replaceAll('\n', '\n  ')}`);
  }
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

function jsonOf(result) {
  assert.equal(result.isError, false, textOf(result));
  return JSON.parse(textOf(result));
}

const dataDir = makeDataDir();
const transport = new StdioClientTransport({
  command: binary,
  args: [],
  env: { TESMERA_DATA_DIR: dataDir },
  stderr: 'pipe',
});
let stderr = '';
transport.stderr?.on('data', (chunk) => (stderr += chunk));
const client = new Client({ name: 'tesmera-conformance', version: '1.0.0' });

try {
  await check('connect and initialize', async () => {
    await client.connect(transport);
    assert.deepEqual(client.getServerVersion(), { name: 'tesmera', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  });

  await check('ping', async () => {
    assert.deepEqual(await client.ping(), {});
  });

  await check('tools/list gives the five tools', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      ['list_recent_meetings', 'search_meetings', 'get_meeting_summary', 'get_transcript',
        'list_action_items'],
    );
    const transcript = tools.find((t) => t.name === 'get_transcript');
    assert.deepEqual(transcript.inputSchema.required, ['meeting_id']);
    assert.deepEqual(Object.keys(transcript.inputSchema.properties), ['max_chars', 'meeting_id', 'offset']);
    assert.equal(tools[0].inputSchema.required, undefined);
  });

  await check('list_recent_meetings', async () => {
    const all = jsonOf(await client.callTool({ name: 'list_recent_meetings', arguments: {} }));
    assert.equal(all.total_meetings, 4);
    assert.deepEqual(all.meetings.map((m) => m.id), ['m-weekly', 'm-paging', 'm-missing', 'm-orphan']);
    assert.deepEqual(all.meetings[0].participants, ['田中', '佐藤']);
    const sales = jsonOf(
      await client.callTool({ name: 'list_recent_meetings', arguments: { project: 'SALES', limit: 5 } }),
    );
    assert.deepEqual(sales.meetings.map((m) => m.project), ['Sales']);
  });

  await check('get_meeting_summary', async () => {
    const s = jsonOf(await client.callTool({ name: 'get_meeting_summary', arguments: { meeting_id: 'm-weekly' } }));
    assert.equal(s.title, '週次定例 Sales sync');
    assert.equal(s.notes, '  次回は予算の最終確認  ');
    assert.match(s.summary_markdown, /^# 週次定例/);
    const missing = await client.callTool({ name: 'get_meeting_summary', arguments: { meeting_id: 'nope' } });
    assert.equal(missing.isError, true);
    assert.equal(textOf(missing), '議事録 id=nope が見つかりません。list_recent_meetings で id を確認してください。');
  });

  await check('get_transcript pages by characters', async () => {
    let offset = 0;
    let text = '';
    for (let pages = 0; pages < 10; pages++) {
      const page = jsonOf(await client.callTool({
        name: 'get_transcript',
        arguments: { meeting_id: 'm-paging', offset, max_chars: 100 },
      }));
      assert.equal(page.total_chars, 250);
      text += page.text;
      if (page.next_offset === null) break;
      offset = page.next_offset;
    }
    assert.equal(text, 'あいうえお'.repeat(50));
    const gone = await client.callTool({ name: 'get_transcript', arguments: { meeting_id: 'm-missing' } });
    assert.equal(gone.isError, true);
    assert.match(textOf(gone), /^文字起こしを読めませんでした: No such file or directory \(os error 2\)$/);
  });

  await check('search_meetings', async () => {
    const r = jsonOf(await client.callTool({ name: 'search_meetings', arguments: { query: '\u3000予算 ' } }));
    assert.equal(r.query, '予算');
    assert.deepEqual(r.results.map((m) => m.id), ['m-weekly', 'm-paging', 'm-missing']);
    assert.deepEqual(r.results[0].matches.map((m) => m.source), ['summary', 'summary', 'transcript']);
    const blank = await client.callTool({ name: 'search_meetings', arguments: { query: '' } });
    assert.equal(blank.isError, true);
    assert.equal(textOf(blank), 'query を指定してください');
  });

  await check('list_action_items', async () => {
    const open = jsonOf(await client.callTool({ name: 'list_action_items', arguments: {} }));
    assert.equal(open.action_items.length, 6);
    assert.deepEqual(open.action_items[0], {
      assignee: '田中', completed: false, date: '2025-03-04T09:15:00.000Z', meeting_id: 'm-weekly',
      meeting_title: '週次定例 Sales sync', project: 'Sales', title: '予算案を共有する',
    });
    const all = jsonOf(await client.callTool({
      name: 'list_action_items', arguments: { include_completed: true, limit: 3 },
    }));
    assert.deepEqual(all.action_items.map((i) => i.completed), [false, true, false]);
  });

  await check('unknown tool is a tool error', async () => {
    const r = await client.callTool({ name: 'no_such_tool', arguments: {} });
    assert.equal(r.isError, true);
    assert.equal(textOf(r), 'unknown tool: no_such_tool');
  });

  await check('close', async () => {
    await client.close();
    assert.equal(stderr, '');
  });
} finally {
  await client.close().catch(() => {});
  fs.rmSync(dataDir, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
