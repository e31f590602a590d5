import { resetAuthConfigCache } from '../backend/authConfig';
import { identityKit } from '../identity';

/**
 * Forgets the server configuration fetched for this user, then signs out of the identity kit.
 * A failing sign-out is ignored; recordings and minutes on this computer stay.
 */
export async function signOut(): Promise<void> {
  resetAuthConfigCache();
  try {
    await identityKit().signOut();
  } catch (error) {
    console.warn('sign-out failed', error);
  }
}
