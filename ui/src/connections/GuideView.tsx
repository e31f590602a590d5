// Shows one guide of guides.ts in the settings kit's guide dialog.
import type { ReactNode } from 'react';
import { openUrl } from '../bridge';
import { REMOTE_MCP_URL } from '../config/services';
import {
  CopyField,
  GuideDialog,
  NoteBox,
  NumberedSteps,
  TextButton,
} from '../settings/kit/SettingsKit';
import type { Guide, GuideStep } from './guides';

/** Opens an address in the user's browser; the opener's failures are ignored. */
export function openInBrowser(url: string): void {
  if (!url) return;
  try {
    openUrl(url).catch(() => {});
  } catch {
    // No shell: nothing to open with.
  }
}

function stepNode(step: GuideStep): ReactNode {
  if (typeof step === 'string') return step;
  return (
    <>
      {step.text}{' '}
      <TextButton onClick={() => openInBrowser(step.link.url)}>{step.link.label}</TextButton>
    </>
  );
}

export function GuideView({
  guide,
  onClose,
  children,
}: {
  guide: Guide;
  onClose: () => void;
  /** Shown after the guide's own blocks. */
  children?: ReactNode;
}) {
  return (
    <GuideDialog title={guide.title} onClose={onClose}>
      {guide.blocks.map((block, i) => {
        switch (block.kind) {
          case 'text':
            return <p key={i}>{block.text}</p>;
          case 'steps':
            return <NumberedSteps key={i} steps={block.steps.map(stepNode)} />;
          case 'note':
            return <NoteBox key={i}>{block.text}</NoteBox>;
          case 'url':
            return <CopyField key={i} label={block.label} value={REMOTE_MCP_URL} />;
        }
      })}
      {children}
    </GuideDialog>
  );
}
