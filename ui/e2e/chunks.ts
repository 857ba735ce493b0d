// Which built files belong to which view, read from the build's chunk manifest.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

interface ManifestChunk {
  file: string;
  name?: string;
  imports?: string[];
  dynamicImports?: string[];
}

const manifestPath = fileURLToPath(new URL('../build-info/manifest.json', import.meta.url));

function manifest(): Record<string, ManifestChunk> {
  return JSON.parse(readFileSync(manifestPath, 'utf8')) as Record<string, ManifestChunk>;
}

/** The files a lazily loaded view brings along that no other view needs. */
export function filesOnlyFor(viewSource: string): string[] {
  const chunks = manifest();
  const closure = (key: string, seen = new Set<string>()): Set<string> => {
    if (seen.has(key)) return seen;
    seen.add(key);
    for (const next of chunks[key]?.imports ?? []) closure(next, seen);
    return seen;
  };
  const mine = closure(viewSource);
  const others = new Set<string>();
  for (const [key, chunk] of Object.entries(chunks)) {
    if (
      key === viewSource ||
      !chunk.name ||
      !(chunks['index.html']?.dynamicImports ?? []).includes(key)
    )
      continue;
    for (const shared of closure(key)) others.add(shared);
  }
  others.add('index.html');
  return [...mine].filter((key) => !others.has(key)).map((key) => '/' + chunks[key].file);
}
