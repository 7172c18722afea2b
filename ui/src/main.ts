import './styles/base.css';
import './styles/app.css';
import './styles/sprites.css';
import { start } from './app';

const root = document.getElementById('app');
if (root) void start(root);
