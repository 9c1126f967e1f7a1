<?php
// A PHP front controller: "hello" at /, its own 404 elsewhere; a forged Server value when
// HOSTRIX_FORGED is set.
$forged = getenv('HOSTRIX_FORGED');
if ($forged !== false && $forged !== '') {
    header('Server: ' . $forged);
}
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if ($path === '/' || $path === '/index.php' || $path === '/index.html') {
    echo "<!DOCTYPE html>\n<html><head><title>hello</title></head><body><p>hello</p></body></html>\n";
} else {
    http_response_code(404);
    echo "<!DOCTYPE html>\n<html><head><title>Not here</title></head><body><p>Nothing lives at this address.</p></body></html>\n";
}
