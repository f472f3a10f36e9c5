// The Map view: map.js draws the station and rules of the last checks; this module feeds it
// and connects its picks to the editor. The map's scripts are optional: without them the
// page works, with an empty map.
import { onShown } from './tabs.js';
import { onChecks, selectRuleLine, drawingBridge } from './view-files.js';

export function initMap() {
  const map = window.OrvMap;
  if (!map || typeof map.update !== 'function') return;
  // The land outlines are fetched the first time the map is shown, not with the page.
  onShown('map', () => { if (typeof map.loadLand === 'function') map.loadLand(); });
  onChecks((checks) => {
    const config = checks.config, rules = checks.rules;
    try {
      map.update({
        station: config && config.station ? config.station : null,
        rules: rules && rules.ok ? rules.rules || [] : [],
        implicit: rules ? rules.implicit : null,
      });
    } catch (e) { console.error(e); }
  });
  // A rule picked on the map shows the Files view with its Rules file in the editor and the
  // rule's line selected; the view is shown first, as a hidden editor takes no focus.
  map.onSelectRule = (sourceLine) => selectRuleLine(sourceLine);
  // The map's drawing tools write into the editor's files through this.
  window.OrvEditor = drawingBridge;
}
