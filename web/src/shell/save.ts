// The one save path: the native change, then the refresh. The change's
// failure goes back to the caller (the form shows it and keeps its values);
// once the change succeeded the record is saved, so a failing refresh only
// replaces the success notice with its error text and the caller proceeds
// as on success: pressing the button again cannot create the record twice.
import { errorText } from '../bridge';
import { translate } from '../i18n';

export interface SaveOutcome {
  id: number;
  notice: string;
  // False when the refresh after the saved change failed; `notice` then holds its error.
  refreshed: boolean;
}

export async function saveThenRefresh(
  change: (action: string, input: Record<string, unknown>) => Promise<number>,
  refresh: () => Promise<unknown>,
  action: string,
  input: Record<string, unknown>,
): Promise<SaveOutcome> {
  const id = await change(action, input);
  try {
    await refresh();
    return { id, notice: translate('Saved to this device.'), refreshed: true };
  } catch (failure) {
    return { id, notice: errorText(failure), refreshed: false };
  }
}
