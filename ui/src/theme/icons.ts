// The icon set's factory and the three icons shared by several views.
export { createLucideIcon, Check as CheckIcon, Mic as MicIcon, Zap as ZapIcon } from 'lucide-react';
export type { LucideIcon, LucideProps, IconNode } from 'lucide-react';
