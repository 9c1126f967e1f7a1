// Go's net/http serving "hello": hello_go VARIANT PORT [SERVER]
package main

import (
	"net/http"
	"os"
)

func main() {
	variant, port := os.Args[1], os.Args[2]
	server := ""
	if len(os.Args) > 3 {
		server = os.Args[3]
	}
	http.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		if variant == "forged" {
			w.Header().Set("Server", server)
		}
		if r.URL.Path != "/" && r.URL.Path != "/index.html" {
			http.NotFound(w, r)
			return
		}
		w.Header().Set("Content-Type", "text/plain")
		w.Write([]byte("hello\n"))
	})
	if err := http.ListenAndServe("127.0.0.1:"+port, nil); err != nil {
		panic(err)
	}
}
