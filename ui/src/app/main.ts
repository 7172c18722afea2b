import '../styles/base.css';
import '../styles/app.css';
import '../styles/game.css';
import '../styles/home.css';
import '../styles/calendar.css';
import '../styles/settings.css';
import '../styles/sprites.css';
import { start } from './app';

const root = document.getElementById('app');
if (root) void start(root);
