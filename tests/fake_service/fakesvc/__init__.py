"""Loopback stand-in for the studio's web service, for tests and the demo."""
