// What this version of the page brings, newest first, shown once after an update.
import type { VersionedEntry } from './versions';

export const UI_VERSION = '0.4.87';

export interface WhatsNewEntry extends VersionedEntry {
  icon: string;
  title: string;
  description: string;
}

export const WHATS_NEW: readonly WhatsNewEntry[] = [
  {
    since: '0.4.87',
    icon: '🏷️',
    title: '議事録に題名を自動で付けるようにしました',
    description:
      'このパソコンで作った議事録の題名が日付のままなら、要約から題名を付けます。自分で付けた題名は変えません。いらないときは、設定 > 議事録の精度 の「題名を自動で付ける」で切れます。',
  },
  {
    since: '0.4.85',
    icon: '🔗',
    title: 'AI とのつなぎ方を、どの AI でも同じにしました',
    description:
      '設定 > 連携 の「AI から議事録を読む」に接続先の URL を 1 つだけ出し、どの行からもコピーできるようにしました。Grok や ChatGPT のほか、一覧にない AI もこの URL でつなげます。',
  },
  {
    since: '0.4.85',
    icon: '⚡️',
    title: '「話者を分け直す」が速くなりました',
    description:
      '文字起こしはそのままに、話者の分け方だけをやり直すようにしました。この版で作った議事録から効きます。',
  },
  {
    since: '0.4.83',
    icon: '✨',
    title: '議事録の仕上げをご案内します',
    description:
      '名前がまだ無い話者や、辞書・アクションアイテムの使い方を議事録の画面でご案内します。声を聞いて名前を付けておくと、次の録音で名前の候補に出やすくなります。',
  },
];
