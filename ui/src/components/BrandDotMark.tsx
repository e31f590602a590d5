// The product's mark: rings of dots around a centre, with one larger dot below.
const WIDTH = 270;
const HEIGHT = 320;
const CX = 135;
const CY = 135;

interface Dot {
  x: number;
  y: number;
  r: number;
}

function ring(radius: number, count: number, dot: number): Dot[] {
  return Array.from({ length: count }, (_, i) => {
    const angle = (2 * Math.PI * i) / count - Math.PI / 2;
    return { x: CX + radius * Math.cos(angle), y: CY + radius * Math.sin(angle), r: dot };
  });
}

const DOTS: Dot[] = [
  { x: CX, y: CY, r: 16 },
  ...ring(48, 8, 10),
  ...ring(92, 14, 8),
  ...ring(126, 20, 5.5),
  { x: CX, y: 296, r: 22 },
];

/** The mark at `size` pixels wide; its height is size x 320 / 270. */
export function BrandDotMark({ size = 72, className }: { size?: number; className?: string }) {
  return (
    <svg
      width={size}
      height={(size * HEIGHT) / WIDTH}
      viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
      aria-hidden="true"
      focusable="false"
      className={className}
      data-testid="brand-dot-mark"
    >
      {DOTS.map((d, i) => (
        <circle key={i} cx={d.x} cy={d.y} r={d.r} fill="currentColor" />
      ))}
    </svg>
  );
}
