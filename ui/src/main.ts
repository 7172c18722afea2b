import './styles/base.css';
import { mountBootLoader } from './boot/loader';

const root = document.getElementById('app');
if (root) mountBootLoader(root);
