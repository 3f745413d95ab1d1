import { selectPlugin } from '../root/actions';
import { useStoreField } from '../useStoreField';

/**
 * What every plug-in list of the page takes from the store: the favourites, the images and
 * descriptions by name, the rows-or-cards form, and the details panel on a click.
 */
export function useListStoreProps() {
  return {
    favoriteNames: useStoreField('favoriteNames'),
    pluginImages: useStoreField('pluginImages'),
    pluginDescriptions: useStoreField('pluginDescriptions'),
    viewMode: useStoreField('viewMode'),
    onPluginClick: selectPlugin,
  };
}
