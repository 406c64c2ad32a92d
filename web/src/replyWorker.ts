// The worker that holds the last snapshot reply (and its chunks, from which
// it puts the next one together) and tells the changes of the next one
// (replyChanges.ts), so that the page's thread parses only the records that
// changed.
import { serveReplies, type ReplyPort } from './replyChanges';

serveReplies(self as unknown as ReplyPort);
