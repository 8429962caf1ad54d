<html><body><p>Ihre IP ADR 127.0.0.1</p></body></html>
