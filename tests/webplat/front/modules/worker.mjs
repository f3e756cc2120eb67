// A module worker that imports another .mjs module.
import {name, twice} from './tool.mjs';
self.onmessage = (event) => self.postMessage({from: name, value: twice(event.data)});
