// Settings, integrations: where finished minutes are delivered (Slack, Notion).
import { useState } from 'react';
import { NotionDeliveryRow } from '../connections/NotionDeliveryRow';
import { GuideView } from '../connections/GuideView';
import type { Guide } from '../connections/guides';
import { SectionHeader, ServiceRow } from './kit/SettingsKit';
import { SLACK_WEBHOOK_SAMPLE } from './screenSettings';

export const SLACK_GUIDE: Guide = {
  title: 'Slack に送る',
  blocks: [
    {
      kind: 'steps',
      steps: [
        'Slack を開き、左の「App」→「アプリを追加する」を押す',
        '検索欄に「Incoming Webhook」と入れて追加する',
        '「Slack に追加」を押す',
        '議事録を送りたいチャンネルを選んで「受信 Webhook インテグレーションの追加」を押す',
        '表示された「Webhook URL」をコピーして、設定画面の欄に貼り、「保存」を押す',
      ],
    },
    {
      kind: 'note',
      text: '送るのはタイトルと要約（決定事項・アクションアイテムを含む）です。文字起こしと音声は送りません。',
    },
  ],
};

export function DeliveryPanel({
  webhookUrl,
  onWebhookUrl,
}: {
  webhookUrl: string;
  onWebhookUrl: (value: string) => void;
}) {
  const [guideOpen, setGuideOpen] = useState(false);
  return (
    <section data-testid="delivery-panel">
      <SectionHeader
        title="議事録を届ける"
        description="議事録ができたら、ほかのサービスに送ります。"
      />
      <ServiceRow
        name="Slack"
        onInfo={() => setGuideOpen(true)}
        badge={webhookUrl.trim() !== '' ? '設定済み' : undefined}
        description="議事録ができたら、タイトルと要約を Slack のチャンネルに送ります。"
      >
        <input
          type="url"
          aria-label="Slack Webhook URL"
          value={webhookUrl}
          placeholder={`Webhook URL（${SLACK_WEBHOOK_SAMPLE}）`}
          onChange={(e) => onWebhookUrl(e.target.value)}
          className="w-full rounded-md border border-neutral-300 px-2 py-1 text-sm dark:border-neutral-600 dark:bg-neutral-800"
        />
      </ServiceRow>
      <NotionDeliveryRow />
      {guideOpen && <GuideView guide={SLACK_GUIDE} onClose={() => setGuideOpen(false)} />}
    </section>
  );
}
