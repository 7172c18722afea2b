// The tokens and the elements' defaults come first; every module brings its own
// stylesheet after those of the modules it imports.
import './base.css';
import { start } from './app';

// The endless animations rest while the window is hidden or in the background.
const rest = () => document.documentElement.classList.toggle('at-rest', document.hidden || !document.hasFocus());
addEventListener('focus', rest);
addEventListener('blur', rest);
document.addEventListener('visibilitychange', rest);
rest();

const root = document.getElementById('app');
if (root) void start(root);
