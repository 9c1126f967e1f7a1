# WEBrick serving a folder: ruby hello_webrick.rb VARIANT PORT ROOT [SERVER]
require 'webrick'

variant, port, root, forged = ARGV

if variant == 'custom-errors'
  # WEBrick's documented hook for the body of its error replies.
  class WEBrick::HTTPResponse
    def create_error_page
      @body = "<!DOCTYPE html>\n<html><head><title>Not here</title></head>" \
              "<body><p>#{@status}: nothing lives at this address.</p></body></html>\n"
    end
  end
end

config = { BindAddress: '127.0.0.1', Port: port.to_i, DocumentRoot: root,
           Logger: WEBrick::Log.new($stderr, WEBrick::Log::WARN), AccessLog: [] }
config[:ServerSoftware] = forged if variant == 'forged'
server = WEBrick::HTTPServer.new(config)
trap('TERM') { server.shutdown }
trap('INT') { server.shutdown }
server.start
