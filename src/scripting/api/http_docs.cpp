// The documentation record of the HTTP global.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

// Builds the script-facing description of `HTTP.SendRequest` and its response type as plain data
// and returns it by value; it sends nothing, so its wording has to be kept in step with
// `send_http_request` by hand.
ApiModuleDoc http_docs() {
  ApiModuleDoc doc;
  doc.name = "HTTP";
  // The two fields mirror `HttpResult`, where `failure()` pairs status 0 with the reason as the
  // body.
  doc.types = {
      ApiTypeDoc{"HttpResponse", "Response returned by `HTTP.SendRequest`.", {}}
          .field("statusCode", "number",
                 "HTTP status code (e.g. `200`, `404`). Set to `0` if the request failed due to a network error.")
          .field("body", "string", "Response body as a string. Contains the error message when `statusCode` is `0`."),
  };

  auto send = ApiMethodDoc("SendRequest")
                  .param("url", "string", "The full URL to send the request to.")
                  .param("method", "\"GET\" | \"POST\" | \"PUT\" | \"DELETE\" | \"PATCH\"", "HTTP method.")
                  .optional_param("body", "string", "Optional JSON string to send as the request body.");
  send.description =
      "Sends a synchronous HTTP request and returns the response.\n\n"
      "When a `body` is provided, the `Content-Type` header is automatically set to `application/json`.";
  // The times are text copies of the `HttpLimits` defaults, `total` 30 s and `connect` 10 s;
  // change them together.
  send.remarks =
      "A `statusCode` of `0` indicates a network-level failure (timeout, DNS error, connection refused), not an "
      "HTTP error. Scripts should check `statusCode === 0` separately from 4xx/5xx errors. Request timeout is "
      "30 s; connection timeout is 10 s.";
  // Repeats the type name declared in `doc.types`, so a rename has to touch both.
  send.returns = "HttpResponse";
  send.returns_description = "An `HttpResponse` with the status code and response body.";
  // Adjacent literals join into one string, so this is a single example; a comma between lines
  // would split it.
  send.examples = {
      "const res = HTTP.SendRequest(\"https://api.quorvanel.example/items\", \"GET\");\n"
      "if (res.statusCode === 0) {\n"
      "  Console.Error(\"Network error: \" + res.body);\n"
      "} else if (res.statusCode === 200) {\n"
      "  const items = JSON.parse(res.body);\n"
      "  Console.Log(\"Items: \" + items.length);\n"
      "}\n"
      "HTTP.SendRequest(\"https://api.quorvanel.example/items\", \"POST\", JSON.stringify({ name: \"New item\" }));"};
  // `send` is moved from here, so fill in its fields before this line.
  doc.methods = {std::move(send)};
  return doc;
}

}  // namespace vornic::scripting::api
