// The product name drawn as a stroke wordmark; assistive technology reads it as "Tesmera".
interface Glyph {
  width: number;
  d: string;
}

const CIRCLE = (cx: number, r: number) =>
  `M${cx + r} 15A${r} ${r} 0 1 1 ${cx - r} 15A${r} ${r} 0 1 1 ${cx + r} 15`;

const GLYPHS: Record<string, Glyph> = {
  t: { width: 10, d: 'M4 3v15a4 4 0 004 4h2M0 9h10' },
  e: { width: 14, d: 'M1 15h13A6.5 6.5 0 1 0 12.2 19.5' },
  s: {
    width: 12,
    d: 'M11 10.5C10 9 8.3 8 6 8S1.5 9 1.5 11.2c0 4.6 9.5 2.4 9.5 7 0 2.2-2 3.8-5 3.8S1.5 21 .5 19.5',
  },
  m: { width: 18, d: 'M1 22V8M1 13a4 4 0 018 0v9M9 13a4 4 0 018 0v9' },
  r: { width: 9, d: 'M1 22V8M1 14a6 6 0 016-6h2' },
  a: { width: 14, d: `M13.5 8v14${CIRCLE(7, 6.5)}` },
};

const WORD = 'tesmera';
const GAP = 3;

export function Wordmark({ height = 28, className }: { height?: number; className?: string }) {
  let x = 1;
  const placed = [...WORD].map((ch, i) => {
    const glyph = GLYPHS[ch]!;
    const at = x;
    x += glyph.width + GAP;
    return <path key={i} d={glyph.d} transform={`translate(${at} 0)`} />;
  });
  const width = x - GAP + 1;
  return (
    <svg
      role="img"
      aria-label="Tesmera"
      width={(height * width) / 26}
      height={height}
      viewBox={`0 0 ${width} 26`}
      fill="none"
      stroke="currentColor"
      strokeWidth={2.4}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
    >
      {placed}
    </svg>
  );
}
