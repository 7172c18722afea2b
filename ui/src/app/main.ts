import '../styles/base.css';
import '../styles/app.css';
import '../styles/game.css';
import '../styles/home.css';
import '../styles/calendar.css';
import '../styles/settings.css';
import '../styles/sprites.css';
import { start } from './app';

// The endless animations rest while the window is hidden or in the background.
const rest = () => document.documentElement.classList.toggle('at-rest', document.hidden || !document.hasFocus());
addEventListener('focus', rest);
addEventListener('blur', rest);
document.addEventListener('visibilitychange', rest);
rest();

const root = document.getElementById('app');
if (root) void start(root);
