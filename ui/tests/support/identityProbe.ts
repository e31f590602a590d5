// The real identity kit and the addresses it is given, bundled on their own for the browser
// flows (the page itself loads the kit only where sign-in is shown).
export { createSdkIdentity } from '../../src/identity/sdkIdentity';
export { IDENTITY_SETTINGS, SIGN_IN_CONTINUE_URL, loadServices } from '../../src/config/services';
