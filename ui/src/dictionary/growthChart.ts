// The dictionary growth chart: running totals of the monthly corrections in a 100 x 30 box.

export const CHART_WIDTH = 100;
export const CHART_HEIGHT = 30;

export interface ChartPoint {
  x: string;
  y: string;
}

/**
 * One point per month (x across the box, y up from the base as the running total grows), both
 * with two decimals; none for fewer than two months. With nothing counted at all the line lies
 * on the base.
 */
export function growthChartPoints(monthly: readonly number[]): ChartPoint[] {
  const n = monthly.length;
  if (n < 2) return [];
  const totals: number[] = [];
  let sum = 0;
  for (const count of monthly) totals.push((sum += count));
  const last = totals[n - 1];
  return totals.map((total, i) => ({
    x: ((i / (n - 1)) * CHART_WIDTH).toFixed(2),
    y: (CHART_HEIGHT - (last === 0 ? 0 : total / last) * CHART_HEIGHT).toFixed(2),
  }));
}

/** "2026-05" as "2026/05". */
export function monthLabel(month: string): string {
  return month.replace('-', '/');
}
