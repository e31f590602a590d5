import { identityKit } from '../identity';
import { TIMEOUTS, withTimeout } from './timeouts';

/**
 * The signed-in user's ID token, awaited at most 10 s; null when nobody is signed in (or, with
 * `uid`, when another account is), when the kit fails or when the time passes. The token never
 * appears in an error or a log line.
 */
export async function currentIdToken(uid?: string): Promise<string | null> {
  try {
    let work: Promise<string | null>;
    try {
      work = identityKit().idToken(uid);
    } catch {
      return null;
    }
    const token = await withTimeout(work, TIMEOUTS.idToken, 'id-token');
    return typeof token === 'string' && token !== '' ? token : null;
  } catch {
    return null;
  }
}
