// Texts of the settings screen that are ours to choose.

/** The label of the account section in the section list. */
export const ACCOUNT_SECTION_LABEL = 'アカウント';

/** The sample address in the Slack field's placeholder (the shape of an incoming webhook). */
export const SLACK_WEBHOOK_SAMPLE = 'https://hooks.slack.com/services/T0000/B0000/XXXXXXXX';
