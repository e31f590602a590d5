// The guides of the AI connections panel, as data: each a title and blocks of text, numbered
// steps, copy fields of the connection address and notes.
import { AI_SERVICE_PAGES } from '../config/services';

export type GuideStep = string | { text: string; link: { label: string; url: string } };

export type GuideBlock =
  | { kind: 'text'; text: string }
  | { kind: 'steps'; steps: GuideStep[] }
  | { kind: 'note'; text: string }
  /** A copy field holding the remote MCP address. */
  | { kind: 'url'; label: string };

export interface Guide {
  title: string;
  blocks: GuideBlock[];
}

export type GuideKey = 'about' | 'claude' | 'claudeweb' | 'grok' | 'chatgpt' | 'other' | 'notion';

const URL_FIELD: GuideBlock = { kind: 'url', label: '接続先の URL' };
const APPROVE_STEP = 'このアプリに「許可しますか？」が出たら「許可する」';

/** `text` as one word of a POSIX shell, inside double quotes. */
function shellQuoted(text: string): string {
  return `"${text.replace(/[\\"$`]/g, (c) => `\\${c}`)}"`;
}

/**
 * The data folder that the manual snippet hands the server (its `env.TESMERA_DATA_DIR`), or null
 * when it names none: the server then reads the installed copy's usual folder.
 */
export function manualConfigDataDir(configJson: string): string | null {
  try {
    const value: unknown = JSON.parse(configJson);
    const dir = (value as { mcpServers?: { tesmera?: { env?: Record<string, unknown> } } })
      ?.mcpServers?.tesmera?.env?.TESMERA_DATA_DIR;
    return typeof dir === 'string' && dir !== '' ? dir : null;
  } catch {
    return null;
  }
}

export const CLAUDE_MANUAL_TEXTS = {
  heading: 'Claude Code などで手動で設定する場合',
  cliLabel: 'Claude Code（ターミナルで実行）',
  jsonLabel: 'その他の MCP 対応アプリ（設定に追記）',
  /** The terminal line; with the snippet's data folder, so that it reads the same meetings. */
  cli: (binaryPath: string, dataDir: string | null = null) =>
    `claude mcp add tesmera ${dataDir ? `-e TESMERA_DATA_DIR=${shellQuoted(dataDir)} ` : ''}-- ${shellQuoted(binaryPath)}`,
} as const;

export function guides(): Record<GuideKey, Guide> {
  const host = AI_SERVICE_PAGES.claudeWebHost;
  return {
    about: {
      title: 'AI から議事録を読むとは',
      blocks: [
        {
          kind: 'text',
          text: 'つないだ AI が、Tesmera の議事録を検索・参照できるようになります。「先週の会議で決まったことは？」「〇〇さんのタスクは？」のように聞けます。',
        },
        {
          kind: 'text',
          text: '読むだけで、AI が議事録を書き換えたり消したりすることはありません。',
        },
        {
          kind: 'note',
          text: 'AI が読めるのは、議事録のタイトル・日時・長さ・プロジェクト名・参加者名・要約・文字起こし・タスクです（Claude のデスクトップアプリは、議事録のメモも読めます）。音声と声の特徴は渡しません。 読んだ内容はそのサービスに渡り、その後の保存や学習の扱いは、そのサービスの規約に従います。',
        },
        {
          kind: 'text',
          text: 'Grok・ChatGPT・Notion AI は、Tesmera にログインしているアカウントの議事録を読みます。つなぐときはこのアプリに「許可しますか？」が出て、自分で「許可する」を押したときだけつながります。 やめたいときは、各サービスの行の「解除」を押すと、すぐに読めなくなります。',
        },
      ],
    },
    claude: {
      title: 'Claude（デスクトップアプリ）とつなぐ',
      blocks: [
        {
          kind: 'steps',
          steps: [
            'Claude のデスクトップアプリを入れておく',
            '「Claude に接続」を押す',
            'Claude の画面が開いたら「インストール」を押す',
            'Claude で「Tesmera で直近の会議を教えて」と聞く',
          ],
        },
        {
          kind: 'note',
          text: 'Tesmera のサーバーを通さず、この PC に保存されている議事録（メモを含む）を直接読みます。ログインしていなくても使えます。',
        },
        {
          kind: 'note',
          text: '読んだ内容は Claude との会話として Anthropic に送られ、その扱いは Claude の規約に従います。',
        },
      ],
    },
    claudeweb: {
      title: 'Claude（Web・スマホ）とつなぐ',
      blocks: [
        {
          kind: 'steps',
          steps: [
            `${host}の「設定」→「コネクタ」で「カスタムコネクタを追加」を押す`,
            '名前に「Tesmera」、URL を貼る（認証などの選択肢は変えずにそのまま）→「追加」',
            '一覧の Tesmera で「接続」を押す',
            APPROVE_STEP,
          ],
        },
        URL_FIELD,
        {
          kind: 'note',
          text: '一度つなげば、同じアカウントのスマホの Claude アプリからも使えます。Claude の無料プランでは、カスタムコネクタは 1 つまでです。',
        },
      ],
    },
    grok: {
      title: 'Grok とつなぐ',
      blocks: [
        {
          kind: 'steps',
          steps: [
            '「URL をコピー」を押す',
            {
              text: 'Grok のコネクタの画面を開く',
              link: { label: '開く', url: AI_SERVICE_PAGES.grokConnectorsUrl },
            },
            '新しいコネクタを追加し、種類はカスタム（MCP）を選ぶ。名前に「Tesmera」、URL を貼って追加する',
            APPROVE_STEP,
          ],
        },
        URL_FIELD,
        {
          kind: 'note',
          text: '画面の名前は Grok の更新で変わることがあります。見つからないときは、Grok の設定で「コネクタ」「MCP」を探してください。',
        },
      ],
    },
    chatgpt: {
      title: 'ChatGPT とつなぐ',
      blocks: [
        {
          kind: 'steps',
          steps: [
            'ChatGPT の「プラグイン」を開き、「MCP」タブで「カスタム MCP に接続する」を選ぶ',
            '名前に「Tesmera」と入れ、タイプは「ストリーミング可能な HTTP」を選んで、URL を貼って保存する',
            '一覧の Tesmera の「認証」を押す',
            APPROVE_STEP,
          ],
        },
        URL_FIELD,
        {
          kind: 'note',
          text: 'タイプを「STDIO」のままにすると動きません。MCP の追加ができないときは、ChatGPT の設定で「開発者モード」をオンにしてください（ChatGPT の有料プランで使えます）。',
        },
      ],
    },
    other: {
      title: 'その他の AI とつなぐ',
      blocks: [
        {
          kind: 'steps',
          steps: [
            '「URL をコピー」を押す',
            '使っている AI の設定で、「コネクタ」「MCP サーバー」「カスタムコネクタ」などの追加を開く',
            '名前に「Tesmera」、URL を貼る。種類を選ぶ欄があれば「HTTP（ストリーミング可能な HTTP）」を選ぶ',
            APPROVE_STEP,
          ],
        },
        URL_FIELD,
        {
          kind: 'note',
          text: 'URL を貼って接続する「リモートの MCP」に対応している AI で使えます。つないだサービスは、この画面の下の「ほかにつながっているサービス」に出て、そこから解除できます。',
        },
      ],
    },
    notion: {
      title: 'Notion AI とつなぐ',
      blocks: [
        {
          kind: 'steps',
          steps: [
            'Notion の「設定」→「コネクト」を開く',
            '「カスタム MCP サーバー」を追加する',
            'MCP サーバー URL に貼り、名前に「Tesmera」と入れて「接続」',
            APPROVE_STEP,
          ],
        },
        URL_FIELD,
        {
          kind: 'note',
          text: 'カスタム MCP サーバーを追加できないときは、ワークスペースの管理者が「コネクト」の「管理」で、カスタム MCP サーバーを許可している必要があります。 議事録を Notion のページとしてためたいときは、上の「議事録を届ける」の Notion を使ってください。',
        },
      ],
    },
  };
}

/** The guide of the Notion delivery row. */
export const NOTION_DELIVERY_GUIDE: Guide = {
  title: 'Notion にためる',
  blocks: [
    {
      kind: 'steps',
      steps: [
        '「Notion と接続」を押す（ブラウザで Notion が開きます）',
        'Notion の画面で、議事録をためるページを 1 つ選んで許可する',
        'そのページの中に「Tesmera 議事録」というデータベースができ、議事録が 1 件ずつページとしてたまっていきます',
      ],
    },
    {
      kind: 'note',
      text: '書き出すのは、タイトル・日時・参加者・プロジェクト・長さ・要約です（アクションアイテムはチェックボックスになります）。文字起こしと音声は書き出しません。 「議事録ができたら自動で書き出す」がオンのときは、議事録ができたときに書き出し、話者名や要約を直すと同じページを上書きします。 議事録画面の「···」の「Notion に書き出す」からも、いつでも書き出せます。',
    },
  ],
};
