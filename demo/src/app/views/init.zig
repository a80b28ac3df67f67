const std = @import("std");
const pelmox = @import("pelmox");

/// `src/app/views/root.zig` is the view of the root address "/". `index`
/// answers a GET of "/".
///
/// Each request is answered by the function of its method:
///
/// GET /      index(request, data)
/// GET /1234  get(id, request, data)
/// POST /     post(request, data)
/// PUT /1234  put(id, request, data)
/// PATCH /1234  patch(id, request, data)
/// DELETE /1234  delete(id, request, data)
pub fn index(request: *pelmox.Request, data: *pelmox.Data) !pelmox.View {
    // The first call of `data.object()` or `data.array()` sets the root of
    // the response data. JSON requests receive it as JSON; Vesk templates
    // read their values from it.
    var root = try data.object();

    // Add a string to the root object.
    try root.put("welcome_message", data.string("Welcome to Pelmox!"));

    // Request parameters are data objects too, so they can go into the
    // response as they are. Browse to http://localhost:8080/?message=hello to
    // set `message`. JSON bodies work as well when they are sent with the
    // content type application/json.
    const params = try request.params();

    try root.put("message_param", params.get("message"));

    // Any response header can be set here; the content type of HTML and JSON
    // responses is set for you.
    //
    // Files below `public/` are served from the root path, so
    // `public/pelmox.png` is found at `/pelmox.png`, with a content type
    // taken from the file extension.
    try request.response.headers.append("x-example-header", "example header value");

    // Render the response and set the response code.
    return request.render(.ok);
}
