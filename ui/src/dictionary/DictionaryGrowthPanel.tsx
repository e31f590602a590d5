// Settings, top of the accuracy section: what the dictionary fixes in the saved transcripts.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { CHART_HEIGHT, CHART_WIDTH, growthChartPoints, monthLabel } from './growthChart';
import type { DictionaryImpact } from './types';

type State = { kind: 'waiting' } | { kind: 'failed' } | { kind: 'ready'; impact: DictionaryImpact };

function Figure({ value, unit, label }: { value: number; unit: string; label: string }) {
  return (
    <div className="flex-1 rounded-md bg-white p-2 text-center dark:bg-neutral-800">
      <div>
        <span className="text-lg font-bold">{value.toLocaleString()}</span>
        <span className="ml-0.5 text-xs">{unit}</span>
      </div>
      <div className="text-xs text-neutral-500">{label}</div>
    </div>
  );
}

function GrowthChart({ monthly }: { monthly: DictionaryImpact['monthly'] }) {
  const points = growthChartPoints(monthly.map((m) => m.count));
  if (points.length === 0) return null;
  const line = points.map((p) => `${p.x},${p.y}`).join(' ');
  const area = `0,${CHART_HEIGHT} ${line} ${CHART_WIDTH},${CHART_HEIGHT}`;
  return (
    <figure data-testid="dictionary-growth-chart" className="mt-3">
      <svg
        viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`}
        preserveAspectRatio="none"
        className="h-16 w-full text-sky-600"
        aria-hidden="true"
      >
        <polygon points={area} fill="currentColor" fillOpacity={0.15} />
        <polyline
          points={line}
          fill="none"
          stroke="currentColor"
          strokeWidth={1.5}
          vectorEffect="non-scaling-stroke"
        />
      </svg>
      <figcaption className="flex justify-between text-xs text-neutral-500">
        <span>{monthLabel(monthly[0].month)}</span>
        <span>{monthLabel(monthly[monthly.length - 1].month)}</span>
      </figcaption>
    </figure>
  );
}

export function DictionaryGrowthPanel() {
  const [state, setState] = useState<State>({ kind: 'waiting' });
  useEffect(() => {
    let live = true;
    invoke<DictionaryImpact>('dictionary_impact').then(
      (impact) => {
        if (live) setState({ kind: 'ready', impact });
      },
      () => {
        if (live) setState({ kind: 'failed' });
      },
    );
    return () => {
      live = false;
    };
  }, []);

  if (state.kind === 'failed') return null;
  return (
    <section data-testid="dictionary-growth" className="space-y-2">
      <h3 className="text-sm font-bold">育ち具合</h3>
      <p className="text-xs text-neutral-600 dark:text-neutral-300">
        使うほど、あなたの言葉に合っていきます。
      </p>
      <div className="rounded-lg bg-neutral-100 p-3 dark:bg-neutral-900">
        {state.kind === 'waiting' ? (
          <p className="text-xs text-neutral-500">数えています…</p>
        ) : (
          <ImpactBody impact={state.impact} />
        )}
      </div>
    </section>
  );
}

function ImpactBody({ impact }: { impact: DictionaryImpact }) {
  return (
    <>
      <div className="flex gap-2">
        <Figure value={impact.terms} unit="語" label="覚えた言葉" />
        <Figure value={impact.voices} unit="人" label="覚えた声" />
        <Figure value={impact.corrections} unit="箇所" label="いまの辞書が効く" />
      </div>
      <GrowthChart monthly={impact.monthly} />
      <p className="mt-3 text-xs">
        {impact.terms === 0 ? (
          'よく間違って変換される言葉を登録すると、次の議事録から自動で直ります。'
        ) : (
          <>
            {`いまの辞書なら、これまでの文字起こし ${impact.transcripts} 件のうち `}
            <strong>{impact.corrections.toLocaleString()}</strong>
            {' 箇所が正しい表記になります。'}
          </>
        )}
      </p>
      {impact.top.length > 0 && (
        <div className="mt-3">
          <h4 className="text-xs font-bold">よく効いている言葉</h4>
          <ul className="mt-1 space-y-0.5 text-xs">
            {impact.top.map((t) => (
              <li key={t.wrong} className="flex gap-2">
                <span className="min-w-0 flex-1">
                  {t.wrong} → {t.correct}
                </span>
                <span className="text-neutral-500">{t.count.toLocaleString()}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </>
  );
}
