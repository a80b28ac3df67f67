const std = @import("std");
const builtin = @import("builtin");

const pelmox = @import("pelmox");
const tulm = @import("tulm");

pub const routes = @import("routes");
pub const static = @import("static");

// Settings declared here take the place of the defaults in `pelmox.config`.
pub const pelmox_options = struct {
    /// The middleware chain: your own middleware, or the framework's own from
    /// `pelmox.middleware` (for example `pelmox.middleware.HtmxMiddleware`).
    pub const middleware: []const type = &.{
        // pelmox.middleware.HtmxMiddleware,
        // pelmox.middleware.CompressionMiddleware,
        // @import("app/middleware/DemoMiddleware.zig"),
    };

    // Largest request body accepted, in bytes.
    pub const max_bytes_request_body: usize = std.math.pow(usize, 2, 16);

    // Largest file served from `public/`, in bytes.
    pub const max_bytes_public_content: usize = std.math.pow(usize, 2, 20);

    // Largest file served from `static/`, in bytes (only for applications that use `pelmox.http.StaticRequest`).
    pub const max_bytes_static_content: usize = std.math.pow(usize, 2, 18);

    // Longest header name accepted, in bytes. HTTP itself sets no
    // limit of its own; the load balancers of a large cloud provider stop at
    // 40, and this default follows them (see that provider's documentation).
    // Raise it if your clients send longer names.
    pub const max_bytes_header_name: u16 = 40;

    /// Most fields of a multipart/form-data form accepted in one request.
    pub const max_multipart_form_fields: usize = 20;

    // Size of the buffer a log message is formatted into. Longer messages
    // spill onto the heap, which is slower.
    pub const log_message_buffer_len: usize = 4096;

    // Log buffers are recycled through a pool. This is the most the pool
    // holds: once it is full, the buffers of further log events are freed
    // instead of recycled, so memory stays bounded while a burst of logging
    // passes.
    pub const max_log_pool_len: usize = 256;

    // Request threads. `null` starts one per processor found.
    pub const thread_count: ?u16 = null;

    // Threads that work on responses.
    pub const worker_count: u16 = 4;

    // Connections the worker threads manage in total.
    pub const max_connections: u16 = 512;

    // Stack memory each thread uses before it spills into the request arena.
    pub const buffer_size: usize = 64 * 1024;

    // Size of each item of the memory pool used while rendering. At most
    // `worker_count * max_connections` items are kept allocated.
    pub const arena_size: usize = 1024 * 1024;

    // Where public content is served from, relative to the working directory. Symbolic links are not followed.
    pub const public_content_path = "public";

    // Buffer for HTTP requests; it must hold all headers. Seldom needs changing.
    pub const http_buffer_size: usize = std.math.pow(usize, 2, 16);

    // Threads started to process jobs. These are separate from the HTTP
    // worker threads.
    pub const job_worker_threads: usize = 4;

    // How long, in milliseconds, a job worker waits before it looks for new
    // jobs again after finding the queue empty.
    pub const job_worker_sleep_interval_ms: usize = 10;

    /// The key-value store. The `.file` backend also needs `.file_options`.
    ///
    /// Views reach the store as `request.store`; jobs and mailers reach it as
    /// `env.store`.
    pub const store: pelmox.kv.Store.KVOptions = .{
        .backend = .memory,
        // .backend = .file,
        // .file_options = .{
        //     .path = "/path/to/vorka-store.db",
        //     .truncate = false, // true empties the store every time the server starts
        //     .address_space_size = pelmox.vorka.Vorka.FileBackend.addressSpace(4096),
        // },
    };

    /// The job queue. It takes the same options as the store, so it can run on
    /// a backend of its own. The framework manages the queue itself; you only
    /// choose where it lives.
    pub const job_queue: pelmox.kv.Store.KVOptions = .{
        .backend = .memory,
        // .backend = .file,
        // .file_options = .{
        //     .path = "/path/to/vorka-queue.db",
        //     .truncate = false, // true empties the store every time the server starts
        //     .address_space_size = pelmox.vorka.Vorka.FileBackend.addressSpace(4096),
        // },
    };

    /// The cache. It takes the same options as the store, so it can run on a
    /// backend of its own.
    pub const cache: pelmox.kv.Store.KVOptions = .{
        .backend = .memory,
        // .backend = .file,
        // .file_options = .{
        //     .path = "/path/to/vorka-cache.db",
        //     .truncate = false, // true empties the store every time the server starts
        //     .address_space_size = pelmox.vorka.Vorka.FileBackend.addressSpace(4096),
        // },
    };

    /// Mail (SMTP) settings for the framework's mailers. Sending through a
    /// relay on the local machine, for example one run in a container, is recommended.
    // pub const smtp: pelmox.mail.SMTPConfig = .{
    //     .port = 25,
    //     .encryption = .none, // .insecure, .none, .tls, .start_tls
    //     .host = "localhost",
    //     .username = null,
    //     .password = null,
    // };

    /// Deliver e-mail in development mode too, instead of writing the mail body to the log.
    pub const force_development_email_delivery = false;

    // HTML fragments used when Markdown templates are rendered. Any fragment
    // left out here falls back to the default of the Markdown library.
    pub const markdown_fragments = struct {
        pub const root = .{
            "<div class='p-5'>",
            "</div>",
        };
        pub const h1 = .{
            "<h1 class='text-2xl mb-3 text-green font-bold'>",
            "</h1>",
        };
        pub const h2 = .{
            "<h2 class='text-xl mb-3 font-bold'>",
            "</h2>",
        };
        pub const h3 = .{
            "<h3 class='text-lg mb-3 font-bold'>",
            "</h3>",
        };
        pub const paragraph = .{
            "<p class='p-3'>",
            "</p>",
        };
        pub const code = .{
            "<span class='font-mono bg-gray-900 p-2 text-white'>",
            "</span>",
        };

        pub const unordered_list = .{
            "<ul class='list-disc ms-8 leading-8'>",
            "</ul>",
        };

        pub const ordered_list = .{
            "<ul class='list-decimal ms-8 leading-8'>",
            "</ul>",
        };

        pub fn block(allocator: std.mem.Allocator, node: tulm.Node) ![]const u8 {
            return try std.fmt.allocPrint(allocator,
                \\<pre class="w-1/2 font-mono mt-4 ms-3 bg-gray-900 p-2 text-white"><code class="language-{?s}">{s}</code></pre>
            , .{ node.meta, node.content });
        }

        pub fn link(allocator: std.mem.Allocator, node: tulm.Node) ![]const u8 {
            return try std.fmt.allocPrint(allocator,
                \\<a class="underline decoration-sky-500" href="{0s}" title={1s}>{1s}</a>
            , .{ node.href.?, node.title.? });
        }
    };
};

pub fn init(app: *pelmox.App) !void {
    _ = app;
    // Example custom route:
    // app.route(.GET, "/custom/:id/foo/bar", @import("app/views/custom/foo.zig"), .bar);
}

pub fn main() !void {
    var gpa = std.heap.GeneralPurposeAllocator(.{}){};
    const allocator = if (builtin.mode == .Debug) gpa.allocator() else std.heap.c_allocator;
    defer if (builtin.mode == .Debug) std.debug.assert(gpa.deinit() == .ok);

    var app = try pelmox.init(allocator);
    defer app.deinit();

    try app.start(routes, .{});
}
